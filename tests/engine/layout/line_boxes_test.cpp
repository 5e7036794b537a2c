// line_boxes_test.cpp: the height of a line from its inline boxes and
// their vertical alignment, where the items of a line sit, and alignment.
//
// Lines are built by hand: the items of a detached line container with
// inline records set by the test (line height L, ascent A, descent D and
// the offset Y of each box's line-height box), widths and heights as line
// filling leaves them, then InlineLayout_BuildLine.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/layout/inline_metrics.h"
#include "support/inline_page.h"
#include "support/test_host.h"
#include "support/box_tree_checks.h"

namespace {

uint32_t g_view_flags = 0;
void TestOptions(LayoutView *, InlineViewOptions *o)
{
    *o = {};
    o->view_flags = g_view_flags;
}

class LineBoxesTest : public EngineTest {
protected:
    InlinePage p;
    LayoutNode *container = nullptr;
    LineBreaker b{};
    void (*saved_options)(LayoutView *, InlineViewOptions *) = nullptr;

    void SetUp() override
    {
        EngineTest::SetUp();
        BoxTreeChecks_Begin();
        ASSERT_TRUE(InlinePage_Init(&p));
        container = Box_NewNode(p.view(), BOX_KIND_LINE_CONTAINER, BOX_VARIANT_ANONYMOUS);
        ASSERT_NE(nullptr, container);
        b.container = container;
        b.strut_top = INT32_MAX;
        b.strut_bottom = INT32_MIN;
        b.band_width = b.fitted_width = 1000;
        saved_options = InlineLayout_ViewOptions;
        InlineLayout_ViewOptions = TestOptions;
        g_view_flags = 0;
    }
    void TearDown() override
    {
        BoxTreeChecks_End();
        InlineLayout_ViewOptions = saved_options;
        InlinePage_Free(&p);
        EngineTest::TearDown();
    }
    void Strict(int32_t top, int32_t bottom)
    {
        g_view_flags = INLINE_VIEW_STRICT_LINE_HEIGHT;
        b.strut_top = top;
        b.strut_bottom = bottom;
    }
    // A text item of n characters, as filling leaves it.
    LayoutNode *Text(const InlineMetrics &metrics, const std::string &text)
    {
        LayoutInlineBox *box = InlinePage_InlineBox(&p, metrics);
        LayoutTextRun *run = InlinePage_Text(&p, container, box, text);
        EXPECT_NE(nullptr, run);
        InlineItem_SetWidth(&run->node, (int32_t)text.size() * p.em);
        InlineItem_SetHeight(&run->node, metrics.ascent + metrics.descent);
        return &run->node;
    }
    LayoutNode *Image(const InlineMetrics &metrics, int32_t width)
    {
        return InlinePage_Item(&p, container, BOX_KIND_REPLACED, InlinePage_InlineBox(&p, metrics), width,
                               metrics.line_height);
    }
    // Builds one line of every item of the container at y.
    LayoutLineBox *Build(int32_t y, int32_t width = 100, uint32_t align = 0, InlineLineExtents *out = nullptr)
    {
        InlineLine line = {0, y, width, 0, nullptr, nullptr, 0, 0};
        for (LayoutNode *c = Box_FirstChild(p.view(), container); c; c = Box_Next(p.view(), c))
            line.last = Box_Kind(c) == BOX_KIND_TEXT ? Box_LastChild(p.view(), c) : c;
        if (Box_FirstChild(p.view(), container) && Box_Kind(Box_FirstChild(p.view(), container)) == BOX_KIND_TEXT)
            line.first = Box_FirstChild(p.view(), Box_FirstChild(p.view(), container));
        else
            line.first = Box_FirstChild(p.view(), container);
        WalkRecord walk = {};
        walk.top = INT32_MAX;
        walk.bottom = INT32_MIN;
        InlineLineExtents ext;
        auto *box = (LayoutLineBox *)InlineLayout_BuildLine(p.view(), &line, &b, &walk, align, out ? out : &ext);
        EXPECT_NE(nullptr, box);
        if (box) {
            height = line.height;
            Box_Insert(p.view(), container, nullptr, &box->node);  // freed with the page
        }
        return box;
    }
    int32_t height = -1;
};

InlineMetrics Plain(int32_t line_height = 20)
{
    InlineMetrics s;
    s.line_height = line_height;
    return s;
}
InlineMetrics Aligned(uint32_t valign, int32_t line_height)
{
    InlineMetrics s;
    s.line_height = line_height;
    s.valign = valign;
    return s;
}

TEST_F(LineBoxesTest, LoneLineBreakTakesItsLineHeightOrTheStrut)
{
    InlinePage_LineBreak(&p, container, Plain(18));
    Build(0);
    EXPECT_EQ(18, height);
}

TEST_F(LineBoxesTest, StrictLineHeightGivesEveryLineTheStrut)
{
    Strict(0, 30);
    InlinePage_LineBreak(&p, container, Plain(18));
    Build(0);
    EXPECT_EQ(30, height) << "lone line break";
}

TEST_F(LineBoxesTest, StrictLineHeightUnderShortText)
{
    Strict(0, 30);
    LayoutNode *t = Text(Plain(16), "ab");
    Build(0);
    EXPECT_EQ(30, height);
    // The text's glyph box sits at its own offset plus its half-leading.
    EXPECT_EQ((16 - 10) / 2, InlineItem_Y(t));
}

TEST_F(LineBoxesTest, TopAlignedImageTallerThanTheLine)
{
    LayoutNode *t = Text(Plain(20), "ab");
    LayoutNode *img = Image(Aligned(VALIGN_TOP, 50), 30);
    Build(100);
    EXPECT_EQ(50, height);
    EXPECT_EQ(100, InlineItem_Y(img)) << "the image's top at the line's top";
    EXPECT_EQ(105, InlineItem_Y(t)) << "the text at the root's top plus its half-leading";
}

TEST_F(LineBoxesTest, TopAndBottomAlignedImagesOnOneLine)
{
    struct Case {
        int32_t top_height, bottom_height;
        bool bottom_first;
    } cases[] = {{60, 40, false}, {60, 40, true}, {40, 60, false}, {40, 60, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.top_height << " top, " << c.bottom_height << " bottom"
                                        << (c.bottom_first ? ", bottom first" : ""));
        LayoutView *v = p.view();
        while (LayoutNode *n = Box_FirstChild(v, container))
            NodeHeap_FreeSubtree(Layout_Heap(v), n);
        Text(Plain(20), "ab");
        LayoutNode *top = nullptr, *bottom = nullptr;
        if (c.bottom_first)
            bottom = Image(Aligned(VALIGN_BOTTOM, c.bottom_height), 10);
        top = Image(Aligned(VALIGN_TOP, c.top_height), 10);
        if (!c.bottom_first)
            bottom = Image(Aligned(VALIGN_BOTTOM, c.bottom_height), 10);
        Build(0);
        int32_t tallest = std::max(c.top_height, c.bottom_height);
        EXPECT_EQ(tallest, height);
        EXPECT_EQ(0, InlineItem_Y(top));
        EXPECT_EQ(tallest, InlineItem_Y(bottom) + c.bottom_height) << "the bottom image ends at the line's bottom";
    }
}

TEST_F(LineBoxesTest, SubAndSuperMoveTheExtentNotTheStrut)
{
    InlineMetrics parent = Plain(20);
    InlineFormat pf = InlinePage_Format(&p, parent)->inline_format;
    for (uint32_t valign : {VALIGN_SUB, VALIGN_SUPER}) {
        for (bool strict : {false, true}) {
            SCOPED_TRACE(testing::Message() << (valign == VALIGN_SUB ? "sub" : "super") << (strict ? ", strict" : ""));
            LayoutView *v = p.view();
            while (LayoutNode *n = Box_FirstChild(v, container))
                NodeHeap_FreeSubtree(Layout_Heap(v), n);
            g_view_flags = 0;
            b.strut_top = INT32_MAX;
            b.strut_bottom = INT32_MIN;
            if (strict)
                Strict(0, 20);
            InlineFormat shifted = pf;
            shifted.vertical_align = valign;
            InlineLayout_VerticalAlign(&pf, &shifted);
            InlineMetrics s = Plain(20);
            s.offset = shifted.baseline_shift;
            s.valign = valign;
            ASSERT_NE(0, s.offset);
            LayoutNode *plain = Text(parent, "ab");
            LayoutNode *moved = Text(s, "cd");
            Build(0);
            // The line reaches from the higher to the lower line-height box.
            int32_t top = std::min(0, s.offset), bottom = std::max(20, s.offset + 20);
            EXPECT_EQ(bottom - top, height);
            EXPECT_EQ(-top + 5, InlineItem_Y(plain));
            EXPECT_EQ(s.offset - top + 5, InlineItem_Y(moved));
            if (strict) {
                EXPECT_EQ(0, b.strut_top);
                EXPECT_EQ(20, b.strut_bottom);
            }
        }
    }
}

TEST_F(LineBoxesTest, TextAlignMovesTheLine)
{
    struct Case {
        uint32_t align;
        int32_t x;
    } cases[] = {{0, 0}, {74, 0}, {TEXT_ALIGN_RIGHT, 150}, {TEXT_ALIGN_RIGHT_ALT, 150}, {TEXT_ALIGN_CENTER, 75},
                 {TEXT_ALIGN_CENTER_ALT, 75}, {69, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.align);
        LayoutView *v = p.view();
        while (LayoutNode *n = Box_FirstChild(v, container))
            NodeHeap_FreeSubtree(Layout_Heap(v), n);
        b.band_width = b.fitted_width = 200;
        LayoutNode *t = Text(Plain(), "abcde");
        InlineItem_SetX(t, 0);
        InlineLineExtents ext;
        LayoutLineBox *line = Build(0, 50, c.align, &ext);
        ASSERT_NE(nullptr, line);
        EXPECT_EQ(c.x, line->x);
        EXPECT_EQ(c.x, InlineItem_X(t));
        EXPECT_EQ(c.x, ext.left);
        EXPECT_EQ(c.x + 50, ext.right);
    }
}

// An element's fragment covers its content area, the text inside it, and
// its vertical padding, also when its line-height box does not start at
// the line's baseline reference (as the style step places it).
TEST_F(LineBoxesTest, ElementFragmentCoversItsContentAndPadding)
{
    struct Case {
        const char *name;
        int32_t offset, padding;
    } cases[] = {
        {"at the reference, padded", 0, 3},
        {"at the reference, no edges", 0, 0},
        {"above the reference, padded", -8, 3},
        {"above the reference, no edges", -8, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InlineMetrics e = Plain(20);
        e.offset = c.offset;
        e.padding_top = e.padding_bottom = c.padding;
        InlineMetrics t = Plain(20);
        t.offset = c.offset;
        LayoutInlineBox *element = InlinePage_InlineBox(&p, e);
        const int32_t h = c.padding ? 2 * c.padding + 10 : 0;
        LayoutNode *start = InlinePage_Item(&p, container, BOX_KIND_START_MARKER, element, 3, h);
        LayoutNode *run = Text(t, "ab");
        LayoutNode *end = InlinePage_Item(&p, container, BOX_KIND_END_MARKER, element, 3, h);
        ((LayoutInlineItem *)start)->end = end;
        Build(0);
        EXPECT_EQ(20, height);
        // The content area is the run's glyph box; the padding adds above
        // and below it.
        EXPECT_EQ(5, InlineItem_Y(run));
        EXPECT_EQ(InlineItem_Y(run) - c.padding, InlineItem_Y(start));
        EXPECT_EQ(10 + 2 * c.padding, InlineItem_Height(start));
        // The next case on a line container of its own (nodes live as long as the page).
        container = Box_NewNode(p.view(), BOX_KIND_LINE_CONTAINER, BOX_VARIANT_ANONYMOUS);
        ASSERT_NE(nullptr, container);
        b.container = container;
    }
}

TEST_F(LineBoxesTest, RelativeImageRectangleRestartsAtItsItem)
{
    // The layer entry keeps a rectangle from an earlier layout. A
    // relatively positioned image's own entry starts again from the image;
    // the entry of a relative element around a plain image grows to hold it.
    struct Case {
        const char *name;
        bool own;
        int32_t x, y, width, height;
    } cases[] = {
        {"the image's own entry", true, 0, 100, 30, 30},
        {"the entry of an element around it", false, 0, 100, 510, 410},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LayoutInlineBox *box = c.own ? Box_NewKind22Variant1(p.view(), nullptr, nullptr)
                                     : Box_NewKind22(p.view(), nullptr, nullptr);
        ASSERT_NE(nullptr, box);
        InlinePage_Style(&p, &box->node, InlinePage_Format(&p, Aligned(VALIGN_TOP, 30)));
        auto *entry = (LayoutLayer *)Box_NewNode(p.view(), BOX_KIND_INLINE_ENTRY, 0);
        ASSERT_NE(nullptr, entry);
        entry->inline_box = c.own ? &box->node : nullptr;
        box->entry = &entry->node;
        const intptr_t stale[4] = {500, 500, 10, 10};
        std::copy(stale, stale + 4, entry->layout + ENTRY_WORD_RECT);
        InlinePage_Item(&p, container, BOX_KIND_REPLACED, box, 30, 30);
        Build(100);
        const intptr_t *rect = entry->layout + ENTRY_WORD_RECT;
        EXPECT_EQ(c.x, rect[0]);
        EXPECT_EQ(c.y, rect[1]);
        EXPECT_EQ(c.width, rect[2]);
        EXPECT_EQ(c.height, rect[3]);
        container = Box_NewNode(p.view(), BOX_KIND_LINE_CONTAINER, BOX_VARIANT_ANONYMOUS);
        ASSERT_NE(nullptr, container);
        b.container = container;
    }
}

TEST_F(LineBoxesTest, SoftHyphenShowsOnlyAtTheLineEnd)
{
    LayoutInlineBox *box = InlinePage_InlineBox(&p, Plain());
    LayoutTextRun *inside = InlinePage_Text(&p, container, box, "\xC2\xAD", 2);
    Text(Plain(), "ab");
    LayoutTextRun *last = InlinePage_Text(&p, container, box, "\xC2\xAD", 2);
    ASSERT_NE(nullptr, inside);
    ASSERT_NE(nullptr, last);
    Build(0);
    EXPECT_EQ(0, InlineItem_Width(&inside->node));
    EXPECT_EQ(0u, inside->length);
    EXPECT_EQ(p.em, InlineItem_Width(&last->node)) << "a \"-\" in the run's font";
}

// x and y of every kind of item read back what was written, without
// touching the item's width and height; an inline-block placeholder's and
// a marker's place words hold the whole signed value, as any reader of
// the word by its own type sees it.
TEST_F(LineBoxesTest, ItemPlaceWordsHoldTheirValues)
{
    LayoutInlineBox *box = InlinePage_InlineBox(&p, Plain());
    LayoutNode *run = &InlinePage_Text(&p, container, box, "abc")->node;
    InlineItem_SetWidth(run, 30);
    InlineItem_SetHeight(run, 10);
    struct Kind {
        const char *name;
        LayoutNode *item;
        intptr_t *words;  // the place words, for the kinds that keep them in layout[]
    } kinds[] = {
        {"text run", run, nullptr},
        {"image", InlinePage_Item(&p, container, BOX_KIND_REPLACED, box, 30, 10), nullptr},
        {"inline-block", InlinePage_Item(&p, container, BOX_KIND_INLINE_BLOCK_PLACEHOLDER, box, 30, 10), nullptr},
        {"list marker", InlinePage_Item(&p, container, BOX_KIND_LIST_MARKER, box, 30, 10), nullptr},
    };
    kinds[2].words = ((LayoutInlineBlockPlaceholder *)kinds[2].item)->layout;
    kinds[3].words = ((LayoutMarkerItem *)kinds[3].item)->layout;
    const struct {
        int32_t x, y;
    } places[] = {{0, 0}, {37, -5}, {-5, 37}, {-65536, 65535},
                  {BOX_NOT_PLACED, INT32_MAX}, {INT32_MAX, BOX_NOT_PLACED}};
    for (const Kind &k : kinds) {
        ASSERT_NE(nullptr, k.item) << k.name;
        int32_t height = InlineItem_Height(k.item);
        for (const auto &place : places) {
            SCOPED_TRACE(std::string(k.name) + " " + std::to_string(place.x) + "," + std::to_string(place.y));
            InlineItem_SetX(k.item, place.x);
            InlineItem_SetY(k.item, place.y);
            EXPECT_EQ(place.x, InlineItem_X(k.item));
            EXPECT_EQ(place.y, InlineItem_Y(k.item));
            EXPECT_EQ(30, InlineItem_Width(k.item));
            EXPECT_EQ(height, InlineItem_Height(k.item));
            if (k.words) {
                EXPECT_EQ((intptr_t)place.x, k.words[ATOMIC_WORD_X]);
                EXPECT_EQ((intptr_t)place.y, k.words[ATOMIC_WORD_Y]);
            }
        }
    }
}

// An outside marker left of the float band hangs before the line, its
// width (and the marker gap when its flag asks) left of the parent's
// inset: a negative x in its place word.
TEST_F(LineBoxesTest, OutsideMarkerHangsBeforeTheLine)
{
    struct Case {
        uint32_t flags;
        int32_t inset_left, x;
    } cases[] = {
        {0, 0, -15},
        {MARKER_ITEM_GAP, 0, -15 - 8},
        {MARKER_ITEM_GAP, 40, -40 - 15 - 8},
        {MARKER_ITEM_INSIDE, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.flags) + " " + std::to_string(c.inset_left));
        container = Box_NewNode(p.view(), BOX_KIND_LINE_CONTAINER, BOX_VARIANT_ANONYMOUS);
        ASSERT_NE(nullptr, container);
        b.container = container;
        b.band_left = 20;
        b.inset_left = c.inset_left;
        b.marker_gap = 8;
        LayoutNode *marker = InlinePage_Item(&p, container, BOX_KIND_LIST_MARKER, InlinePage_InlineBox(&p, Plain()),
                                             15, 10);
        ASSERT_NE(nullptr, marker);
        ((LayoutMarkerItem *)marker)->flags = c.flags;
        InlineItem_SetX(marker, 0);
        Text(Plain(), "ab");
        ASSERT_NE(nullptr, Build(0));
        EXPECT_EQ(c.x, InlineItem_X(marker));
        EXPECT_EQ((intptr_t)c.x, ((LayoutMarkerItem *)marker)->layout[ATOMIC_WORD_X]);
    }
}

}  // namespace
