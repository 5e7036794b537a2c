// focus_items_test.cpp: focus items of real pages laid out by the reflow
// driver with the box font (10 pixels a character): geometry from the
// element's boxes, the two orders and tab indexes, the first focus after a
// reload, removal, image-map area items, ring widths, link state bits and
// state styles, sequence numbers, the hit test and the frame's focus
// services.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_settings.h"
#include "engine/core/focus.h"
#include "engine/core/page_modules.h"
#include "engine/core/viewport.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout.h"
#include "engine/layout/page_stand_ins.h"
#include "engine/layout/page_view_ops.h"
#include "engine/layout/reflow.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/paint/paint_view.h"
#include "engine/style/style_list.h"
#include "support/box_tree_checks.h"
#include "support/core_host.h"
#include "support/document_order.h"
#include "support/fonts_frame.h"
#include "support/image_maps.h"
#include "support/standalone_page_view.h"
#include "support/test_host.h"
#include "support/test_viewer.h"
#include "support/walked_page.h"

namespace {

const int32_t kEm = 10;   // the box font's advance at size 10

class FocusItemsTest : public CoreTest {
protected:
    FontsFrame fonts;
    WalkedPage run;
    PageModuleRegistry registry{};
    PageView *pv = nullptr;
    bool laid = false;

    void SetUp() override
    {
        CoreTest::SetUp();
        BoxTreeChecks_Begin();
        ASSERT_TRUE(FontsFrame_Init(&fonts, kEm));
        ASSERT_EQ(1, PageModuleRegistry_Init(&registry, (intptr_t)&ctx));
        pv = fonts.page_view;
        pv->registry = &registry;
        pv->focus_items = NodeHeap_NewNode(&pv->heap, 8);
        pv->map_links = NodeHeap_NewNode(&pv->heap, 8);
        ASSERT_NE(nullptr, pv->focus_items);
        ASSERT_NE(nullptr, pv->map_links);
        PageView_BeginFocusState(pv);
        pv->focus_state.remembered_sequence = pv->focus_state.remembered_index = FOCUS_NONE_REMEMBERED;
        pv->focus_state.layout = run.view();
        InteractionLater_SetDefaults();
    }
    void TearDown() override
    {
        BoxTreeChecks_End();
        InteractionLater_SetDefaults();
        // The items' records hold atoms: they go with the items.
        while (FocusItem *item = FocusItems_First(pv))
            FocusItem_Remove(pv, item);
        if (laid)
            WalkedPage_Free(&run);
        PageModuleRegistry_Term(&registry);
        FontsFrame_Free(&fonts);
        CoreTest::TearDown();
    }

    // Parses and lays the page out to the end.
    void Lay(const std::string &html)
    {
        run.pages.Start(&ctx);
        ASSERT_TRUE(BoxPage_Init(&run.page));
        laid = true;
        WalkedPage_SetUpView(&run, pv, INT32_MAX, INT32_MAX);
        run.pages.after_step = [&](PageDocument *pd) { EXPECT_TRUE(WalkedPage_Step(&run, pd)); };
        ASSERT_NE(nullptr, run.pages.Parse(html, {}, 10, CHARSET_UTF8));
        ASSERT_TRUE(run.started);
        WalkedPage_Finish(&run);
    }
    DocumentTree *Doc() { return (DocumentTree *)Layout_Tree(run.view())->document; }
    void *ById(const std::string &id)
    {
        DocumentTree *tree = Doc();
        return DocumentOrder_ElementById(tree, id);
    }
    RecordNode *RecordOf(const std::string &id)
    {
        void *n = ById(id);
        return n ? (RecordNode *)((ElementNode *)n)->layout : nullptr;
    }
    // The element's item as element handling makes it: ensured, named,
    // flagged focusable (and more), its tab index set.
    FocusItem *Item(const std::string &id, uint32_t flags = FI_FOCUSABLE | FI_LINK, int32_t tab_index = 0)
    {
        RecordNode *record = RecordOf(id);
        EXPECT_NE(nullptr, record) << id;
        if (!record)
            return nullptr;
        FocusItem *item = (FocusItem *)FocusItem_EnsureForNode(run.view(), record, ById(id));
        EXPECT_NE(nullptr, item);
        if (item) {
            item->flags |= flags;
            item->tab_index = tab_index;
        }
        return item;
    }
    // The items of an order from its head.
    std::vector<FocusItem *> Order(int first_head, int next)
    {
        std::vector<FocusItem *> out;
        for (auto *at = (FocusItem *)pv->focus_state.heads[first_head]; at && out.size() < 1000; at = at->order[next])
            out.push_back(at);
        return out;
    }
    DocumentFrame *Frame() { return fonts.frame.get(); }
};

TEST_F(FocusItemsTest, GeometryFromTheElementsBoxes)
{
    Lay("<body style='margin:0'><div style='height:50px'></div>"
        "<p style='margin:0'>xx <a id=a>link</a> yy</p>"
        "<div id=b style='margin-left:30px;width:100px;height:40px'></div>"
        "<div id=c style='visibility:hidden;height:10px'>hidden</div>"
        "<div id=d style='height:0px'></div></body>");
    FocusItem *a = Item("a"), *b = Item("b", FI_FOCUSABLE | FI_CONTROL), *c = Item("c"), *d = Item("d");
    ASSERT_TRUE(a && b && c && d);
    // Made before the geometry is known: empty.
    EXPECT_TRUE(a->flags & FI_EMPTY);
    PageView_UpdateFocusItems(pv);
    EXPECT_FALSE(pv->flags & VIEW_GEOMETRY_PENDING);
    // "xx " is three characters wide; the link's text four; the text sits
    // on the line below the 50 pixels; the anchor y is the first line's
    // baseline, below its top.
    EXPECT_EQ(30, a->rect[0]);
    EXPECT_GE(a->rect[1], 50);
    EXPECT_LT(a->rect[1], 50 + kEm);
    EXPECT_EQ(40, a->rect[2]);
    EXPECT_GT(a->rect[3], 0);
    EXPECT_EQ(30, a->anchor[0]);
    EXPECT_GT(a->anchor[1], a->rect[1]);
    EXPECT_LE(a->anchor[1], a->rect[1] + a->rect[3]);
    EXPECT_FALSE(a->flags & FI_EMPTY);
    EXPECT_EQ(30, b->rect[0]);
    EXPECT_EQ(100, b->rect[2]);
    EXPECT_EQ(40, b->rect[3]);
    EXPECT_EQ(b->rect[1] + 40, b->anchor[1]);   // a block's bottom
    // A block's box, asked for its box, is its element box at its place,
    // even when its content reaches beyond it.
    b->rect[2] = 999;
    int32_t box[4];
    ASSERT_EQ(1u, PageView_NodeRect(pv, b, box, nullptr, RECT_BOX));
    EXPECT_EQ(30, box[0]);
    EXPECT_EQ(b->rect[1], box[1]);
    EXPECT_EQ(100, box[2]);
    EXPECT_EQ(40, box[3]);
    ASSERT_EQ(1u, PageView_NodeRect(pv, b, box, nullptr, RECT_DOCUMENT));
    EXPECT_EQ(999, box[2]);   // the stored rectangle
    b->rect[2] = 100;
    // A block without height has no rectangle.
    EXPECT_TRUE(d->flags & FI_EMPTY);
    EXPECT_EQ(0u, PageView_NodeRect(pv, d, d->rect, nullptr, RECT_BOX));
    // Visibility follows the computed style and the view's area.
    EXPECT_EQ(1u, PageView_IsVisibleStyle(pv, a));
    EXPECT_EQ(0u, PageView_IsVisibleStyle(pv, c));
    EXPECT_EQ(1u, PageView_IsNodeVisible(pv, a, 0, 0, nullptr));
    EXPECT_EQ(0u, PageView_IsNodeVisible(pv, a, 0, 400, nullptr));   // scrolled past it
    EXPECT_EQ(0u, PageView_IsNodeVisible(pv, c, 0, 0, nullptr));
}

TEST_F(FocusItemsTest, NotLaidOutWaitsForTheLayout)
{
    Lay("<p><a id=a>link</a></p>");
    FocusItem *a = Item("a");
    ASSERT_NE(nullptr, a);
    // A run that lost its place: the query answers -2, the item stays empty.
    LayoutNode *text = ((TextRecord *)Box_FirstChild(run.view(), &RecordOf("a")->node))->box;
    auto *run0 = (LayoutTextRun *)Box_FirstChild(run.view(), text);
    ASSERT_EQ(BOX_KIND_TEXT_RUN, Box_Kind(run0));
    int32_t y = run0->y;
    run0->y = BOX_NOT_PLACED;
    EXPECT_EQ(-2, FocusItem_UpdateGeometry(pv, a));
    EXPECT_TRUE(a->flags & FI_EMPTY);
    EXPECT_TRUE(pv->flags & VIEW_GEOMETRY_PENDING);
    run0->y = y;
    PageView_UpdateFocusItems(pv);
    EXPECT_FALSE(a->flags & FI_EMPTY);
    EXPECT_FALSE(pv->flags & VIEW_GEOMETRY_PENDING);
}

TEST_F(FocusItemsTest, OrdersAndTabIndexes)
{
    // Four links on four lines, tab indexes 3, 1, 0, 2 in layout order; the
    // last link's line lies highest (a negative margin moves it up).
    Lay("<body style='margin:0'><div style='height:200px'>"
        "<p style='margin:0'><a id=a>a</a></p><p style='margin:0'><a id=b>b</a></p>"
        "<p style='margin:0'><a id=c>c</a></p></div>"
        "<div style='position:absolute;top:0;left:0'><a id=d>d</a></div></body>");
    FocusItem *a = Item("a", FI_FOCUSABLE | FI_LINK, 3), *b = Item("b", FI_FOCUSABLE | FI_LINK, 1);
    FocusItem *c = Item("c", FI_FOCUSABLE | FI_LINK, 0), *d = Item("d", FI_FOCUSABLE | FI_LINK, 2);
    ASSERT_TRUE(a && b && c && d);
    struct Case {
        uint32_t navigation;
        int32_t tab_setting;
        std::vector<FocusItem *> main, alt;
    } cases[] = {
        // Geometric main order: by top (d's absolute box is at 0).
        {0, 0, {d, a, b, c}, {}},
        {FOCUS_NAV_LAYOUT_MAIN, 0, {a, b, c, d}, {}},
        {FOCUS_NAV_LAYOUT_MAIN, 1, {b, d, a, c}, {}},
        {FOCUS_NAV_LAYOUT_MAIN | FOCUS_NAV_BOTH, 1, {b, d, a, c}, {d, a, b, c}},
        {FOCUS_NAV_BOTH, 0, {d, a, b, c}, {a, b, c, d}},
    };
    for (const Case &t : cases) {
        ctx.focus_navigation = t.navigation;
        ctx.settings[SET_TAB_INDEX].number = t.tab_setting;
        PageView_UpdateFocusItems(pv);
        PageView_UpdateFocusTarget(pv);
        EXPECT_EQ(t.main, Order(FOCUS_MAIN_FIRST, ORDER_MAIN_NEXT)) << t.navigation << " " << t.tab_setting;
        EXPECT_EQ(t.alt, Order(FOCUS_ALT_FIRST, ORDER_ALT_NEXT)) << t.navigation << " " << t.tab_setting;
        if (!t.main.empty())
            EXPECT_EQ(t.main.back(), pv->focus_state.heads[FOCUS_MAIN_LAST]);
        // The frame's focus list is the main order.
        LayoutView *lv = run.view();
        ASSERT_EQ((int32_t)t.main.size(), FocusOps_Count(lv));
        for (size_t i = 0; i < t.main.size(); i++) {
            EXPECT_EQ(t.main[i], FocusOps_Item(lv, (int32_t)i));
            EXPECT_EQ((int32_t)i, FocusOps_Index(lv, t.main[i]));
        }
    }
    // Equal keys: a later item goes in front of the earlier ones.
    ctx.focus_navigation = 0;
    b->rect[1] = a->rect[1];
    b->anchor[0] = a->anchor[0];
    PageView_UpdateFocusTarget(pv);
    std::vector<FocusItem *> geometric = Order(FOCUS_MAIN_FIRST, ORDER_MAIN_NEXT);
    ASSERT_EQ(4u, geometric.size());
    EXPECT_EQ(b, geometric[1]);
    EXPECT_EQ(a, geometric[2]);
    // Hidden and empty items take no part.
    c->flags |= FI_HIDDEN;
    d->flags |= FI_EMPTY;
    PageView_UpdateFocusTarget(pv);
    EXPECT_EQ((std::vector<FocusItem *>{b, a}), Order(FOCUS_MAIN_FIRST, ORDER_MAIN_NEXT));
}

TEST_F(FocusItemsTest, InitialFocusNearestTheRememberedElement)
{
    // Two links around a remembered position, at equal distance or not;
    // the earlier wins a tie, a hidden one is never chosen.
    for (int hidden = 0; hidden < 2; hidden++)
        for (int pad = 0; pad < 2; pad++) {
            SCOPED_TRACE("hidden " + std::to_string(hidden) + " pad " + std::to_string(pad));
            if (laid) {
                while (FocusItem *i = FocusItems_First(pv))
                    FocusItem_Remove(pv, i);
                WalkedPage_Free(&run);
                run.~WalkedPage();
                new (&run) WalkedPage();
                pv->focus_state.layout = run.view();
                laid = false;
            }
            Frame()->focus_element = Frame()->previous_focus_element = nullptr;
            std::string style = hidden ? " style='visibility:hidden'" : "";
            Lay("<p><a id=a" + style + ">a</a>" + std::string(pad ? " " : "") + "<b id=m>m</b><a id=b>b</a></p>");
            int32_t pa = FocusItem_SequenceNumber(ById("a")), pm = FocusItem_SequenceNumber(ById("m")),
                    pb = FocusItem_SequenceNumber(ById("b"));
            ASSERT_TRUE(pa >= 0 && pa < pm && pm < pb);
            // The remembered element stood where m stands; its distance to
            // a and b decides.
            pv->focus_state.remembered_sequence = pm;
            pv->focus_state.candidate = nullptr;
            FocusItem *a = Item("a"), *b = Item("b");
            ASSERT_TRUE(a && b);
            int64_t da = (int64_t)pm - pa, db = (int64_t)pb - pm;
            FocusItem *nearest = da <= db ? a : b;
            EXPECT_EQ(nearest, pv->focus_state.candidate);
            EXPECT_EQ(FOCUS_NONE_REMEMBERED, pv->focus_state.remembered_sequence);
            PageView_UpdateFocusItems(pv);
            PageView_ChooseInitialFocus(pv, FOCUS_NONE_REMEMBERED);
            if (hidden && nearest == a)
                EXPECT_EQ(nullptr, Frame()->focus_element);
            else
                EXPECT_EQ(nearest, Frame()->focus_element);
            EXPECT_EQ(nullptr, pv->focus_state.candidate);
        }
}

TEST_F(FocusItemsTest, TieGoesToTheEarlierItem)
{
    Lay("<p><a id=a>a</a><a id=b>b</a></p>");
    int32_t pa = FocusItem_SequenceNumber(ById("a")), pb = FocusItem_SequenceNumber(ById("b"));
    ASSERT_LT(pa, pb);
    // A remembered number exactly between two items (made one at a time as
    // the page is built): the one before wins.
    pv->focus_state.remembered_sequence = pa + (pb - pa) / 2;
    if ((pb - pa) % 2 == 0) {
        FocusItem *a = Item("a"), *b = Item("b");
        EXPECT_EQ(a, pv->focus_state.candidate);
        (void)b;
    }
    // Equal to an item's number: that item, and the number is forgotten.
    while (FocusItem *i = FocusItems_First(pv))
        FocusItem_Remove(pv, i);
    pv->focus_state.candidate = nullptr;
    pv->focus_state.remembered_sequence = pb;
    FocusItem *a = Item("a"), *b = Item("b");
    EXPECT_EQ(b, pv->focus_state.candidate);
    EXPECT_EQ(FOCUS_NONE_REMEMBERED, pv->focus_state.remembered_sequence);
    (void)a;
}

TEST_F(FocusItemsTest, InitialFocusAtTheRememberedPosition)
{
    Lay("<p><a id=a>a</a> <a id=b>b</a> <a id=c>c</a></p>");
    FocusItem *a = Item("a"), *b = Item("b"), *c = Item("c");
    ASSERT_TRUE(a && b && c);
    PageView_UpdateFocusItems(pv);
    // Without a candidate: the item at the remembered place of the list;
    // the remembered words are forgotten after the choice.
    pv->focus_state.remembered_index = 2;
    PageView_ChooseInitialFocus(pv, FOCUS_NONE_REMEMBERED);
    EXPECT_EQ(c, Frame()->focus_element);
    EXPECT_EQ(FOCUS_NONE_REMEMBERED, pv->focus_state.remembered_index);
    // A frame that has a focus keeps it.
    pv->focus_state.remembered_index = 0;
    PageView_ChooseInitialFocus(pv, FOCUS_NONE_REMEMBERED);
    EXPECT_EQ(c, Frame()->focus_element);
    // A place beyond the list chooses nothing.
    Frame()->focus_element = nullptr;
    PageView_ChooseInitialFocus(pv, 7);
    EXPECT_EQ(nullptr, Frame()->focus_element);
    // The index passed in wins over the remembered one.
    pv->focus_state.remembered_index = 0;
    PageView_ChooseInitialFocus(pv, 1);
    EXPECT_EQ(b, Frame()->focus_element);
    EXPECT_EQ(nullptr, Frame()->previous_focus_element);
    (void)a;
}

TEST_F(FocusItemsTest, RemovingItems)
{
    Lay("<p><a id=a>a</a> <a id=b>b</a> <a id=c>c</a></p>");
    FocusItem *a = Item("a"), *b = Item("b"), *c = Item("c");
    ASSERT_TRUE(a && b && c);
    RecordNode *rb = RecordOf("b");
    ASSERT_TRUE(NodeData_SetMapName(pv, b, "m", 1));   // a child record goes with its holder
    PageView_UpdateFocusItems(pv);
    ASSERT_EQ((std::vector<FocusItem *>{a, b, c}), Order(FOCUS_MAIN_FIRST, ORDER_MAIN_NEXT));
    Frame()->focus_element = b;
    Frame()->previous_focus_element = b;
    // The focused item: the frame's focus goes, the order closes over it,
    // the record forgets it.
    FocusItem_Remove(pv, b);
    EXPECT_EQ(nullptr, Frame()->focus_element);
    EXPECT_EQ(nullptr, Frame()->previous_focus_element);
    EXPECT_EQ(nullptr, rb->focus);
    EXPECT_EQ(c, a->order[ORDER_MAIN_NEXT]);
    EXPECT_EQ(a, c->order[ORDER_MAIN_PREV]);
    EXPECT_FALSE(pv->flags & VIEW_ORDERS_STALE);
    // An order head: the head is cleared and the orders marked for rebuilding.
    FocusItem_Remove(pv, a);
    EXPECT_EQ(nullptr, pv->focus_state.heads[FOCUS_MAIN_FIRST]);
    EXPECT_TRUE(pv->flags & VIEW_ORDERS_STALE);
    PageView_UpdateFocusItems(pv);
    EXPECT_FALSE(pv->flags & VIEW_ORDERS_STALE);
    EXPECT_EQ((std::vector<FocusItem *>{c}), Order(FOCUS_MAIN_FIRST, ORDER_MAIN_NEXT));
}

TEST_F(FocusItemsTest, MapAreaItems)
{
    Lay("<body style='margin:0'><div style='height:25px'></div>"
        "<div id=img style='margin-left:30px;width:100px;height:50px'></div><a id=z>z</a></body>");
    FocusItem *image = Item("img", FI_MAP_IMAGE), *after = Item("z");
    ASSERT_TRUE(image && after);
    image->flags &= ~FI_FOCUSABLE;
    ASSERT_TRUE(NodeData_SetMapName(pv, image, "Nav", 3));
    const int32_t circle[] = {20, 20, 10}, rect[] = {5, 6, 45, 16}, poly[] = {10, 40, 30, 20, 50, 45}, flat[] = {1, 1, 1, 1};
    std::vector<ImageMapArea> areas = {
        {AREA_SHAPE_CIRCLE, 3, circle, 1, 0, nullptr, 'c', 2},
        {AREA_SHAPE_RECT, 4, rect, 1, 0, nullptr, 0, 0},
        {AREA_SHAPE_POLY, 6, poly, 1, 0, nullptr, 0, 0},
        {AREA_SHAPE_RECT, 4, rect, 0, 0, nullptr, 0, 0},   // no link: no item
        {AREA_SHAPE_RECT, 4, flat, 1, 0, nullptr, 0, 0},      // no size: no item
        {AREA_SHAPE_DEFAULT, 0, nullptr, 1, 0, nullptr, 0, 0},
        {AREA_SHAPE_CIRCLE, 2, circle, 1, 0, nullptr, 0, 0},  // too few coordinates
    };
    ImageMapLink *map = ImageMaps_Add(pv, "nAV", &areas);   // names compare without case
    PageView_UpdateFocusItems(pv);
    std::vector<FocusItem *> list;
    for (FocusItem *i = FocusItems_First(pv); i; i = FocusItems_Next(pv, i))
        list.push_back(i);
    // Four area items in map order, in front of the image's item.
    ASSERT_EQ(6u, list.size());
    EXPECT_EQ(image, list[4]);
    EXPECT_EQ(after, list[5]);
    EXPECT_EQ(list[0], FocusItem_FirstArea(pv, image));
    const int32_t want[4][4] = {{40, 35, 20, 20}, {35, 31, 40, 10}, {40, 45, 40, 25}, {30, 25, 100, 50}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(FI_FOCUSABLE | FI_AREA, list[i]->flags) << i;
        EXPECT_EQ(0, std::memcmp(want[i], list[i]->rect, sizeof want[i]))
            << i << ": " << list[i]->rect[0] << "," << list[i]->rect[1] << "," << list[i]->rect[2] << ","
            << list[i]->rect[3];
        EXPECT_EQ(list[i]->rect[0], list[i]->anchor[0]);
        EXPECT_EQ(list[i]->rect[1] + list[i]->rect[3], list[i]->anchor[1]);
    }
    EXPECT_EQ('c', list[0]->shortcut_key);
    EXPECT_EQ(2, list[0]->tab_index);
    // The areas join the orders after their image's place.
    std::vector<FocusItem *> main = Order(FOCUS_MAIN_FIRST, ORDER_MAIN_NEXT);
    EXPECT_EQ(5u, main.size());
    // Rebuilt (the map went away and came back): the focus and the order
    // head move to the new item of the same area.
    Frame()->focus_element = list[1];
    pv->focus_state.heads[FOCUS_MAIN_FIRST] = list[1];
    const int32_t image_rect[4] = {30, 25, 100, 50};
    EXPECT_EQ(4u, FocusItem_BuildMapAreas(pv, image, image_rect));
    FocusItem *second = FocusItems_Next(pv, FocusItem_FirstArea(pv, image));
    EXPECT_EQ(second, Frame()->focus_element);
    EXPECT_EQ(second, pv->focus_state.heads[FOCUS_MAIN_FIRST]);
    EXPECT_EQ(0, std::memcmp(want[1], second->rect, sizeof want[1]));
    // The ring of an image that takes in its areas covers them.
    image->flags |= FI_RING_AREAS;
    image->flags &= ~FI_EMPTY;
    std::memcpy(image->rect, image_rect, sizeof image_rect);
    int32_t ring[4];
    ASSERT_EQ(1u, PageView_NodeRect(pv, image, ring, nullptr, RECT_RING));
    EXPECT_EQ(30 - 1, ring[0]);
    EXPECT_EQ(25 - 1, ring[1]);
    EXPECT_EQ(100 + 2, ring[2]);
    EXPECT_EQ(50 + 2, ring[3]);
    ImageMaps_Remove(pv, map);
}

TEST_F(FocusItemsTest, ShapeRectangles)
{
    const int32_t image[4] = {0, 0, 200, 100};
    const int32_t circle[] = {20, 20, 10}, rect[] = {5, 6, 45, 16}, poly[] = {10, 40, 30, 20, 50, 45};
    struct Case {
        ImageMapArea area;
        int32_t zoom;
        int32_t ok;
        int32_t want[4];
    } cases[] = {
        {{AREA_SHAPE_CIRCLE, 3, circle, 0, 0, nullptr, 0, 0}, FOCUS_ZOOM_NONE, 1, {10, 10, 20, 20}},
        {{AREA_SHAPE_CIRCLE, 3, circle, 0, 0, nullptr, 0, 0}, 512, 1, {20, 20, 40, 40}},
        {{AREA_SHAPE_RECT, 4, rect, 0, 0, nullptr, 0, 0}, FOCUS_ZOOM_NONE, 1, {5, 6, 40, 10}},
        {{AREA_SHAPE_POLY, 6, poly, 0, 0, nullptr, 0, 0}, FOCUS_ZOOM_NONE, 1, {10, 20, 40, 25}},
        {{AREA_SHAPE_POLY, 5, poly, 0, 0, nullptr, 0, 0}, FOCUS_ZOOM_NONE, 1, {10, 20, 20, 20}},
        {{AREA_SHAPE_DEFAULT, 0, nullptr, 0, 0, nullptr, 0, 0}, 512, 1, {0, 0, 200, 100}},
        {{AREA_SHAPE_RECT, 3, rect, 0, 0, nullptr, 0, 0}, FOCUS_ZOOM_NONE, 0, {0, 0, 0, 0}},
        {{7, 4, rect, 0, 0, nullptr, 0, 0}, FOCUS_ZOOM_NONE, 0, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        int32_t out[4] = {0, 0, 0, 0};
        EXPECT_EQ(c.ok, FocusItem_ShapeRect(&c.area, image, c.zoom, out)) << c.area.shape;
        if (c.ok)
            EXPECT_EQ(0, std::memcmp(c.want, out, sizeof out)) << c.area.shape << " zoom " << c.zoom;
    }
    // Hostile coordinates stay in range (64-bit products, clamped).
    const int32_t huge[] = {INT32_MAX, INT32_MAX, INT32_MAX};
    ImageMapArea big = {AREA_SHAPE_CIRCLE, 3, huge, 0, 0, nullptr, 0, 0};
    int32_t out[4];
    EXPECT_EQ(1, FocusItem_ShapeRect(&big, image, 512, out));
    EXPECT_EQ(INT32_MAX, out[2]);
}

TEST_F(FocusItemsTest, RingWidthsByKindAndRegistryFlags)
{
    Lay("<p><a id=a>a</a></p>");
    FocusItem *a = Item("a", FI_FOCUSABLE);
    ASSERT_NE(nullptr, a);
    PageView_UpdateFocusItems(pv);
    registry.focus_ring_widths[RING_DEFAULT] = 1;
    registry.focus_ring_widths[RING_PLUGIN] = 2;
    registry.focus_ring_widths[RING_CONTROL] = 3;
    registry.focus_ring_widths[RING_FRAME] = 4;
    const uint32_t base = a->flags & ~(FI_CONTROL_BOX | FI_INLINE);
    struct Case {
        uint32_t flags, registry_flags;
        int32_t width;
    } cases[] = {
        {0, 0, 0},
        {FI_PLUGIN, 0, 2},
        {FI_CONTROL, 0, 3},
        {FI_CONTROL, REGISTRY_WIDE_RING_CONTROLS, 1},
        {FI_CONTROL | FI_DEFAULT_RING, 0, 1},
        {FI_AREA, 0, 1},
        {FI_CONTROL_BOX, 0, 1},
        {FI_INLINE, 0, 1},
        {FI_FRAME, 0, 4},
        {FI_PLUGIN | FI_FRAME, 0, 2},
    };
    for (const Case &c : cases) {
        a->flags = base | c.flags;
        registry.flag_word = c.registry_flags;
        EXPECT_EQ(c.width, FocusItem_RingWidth(pv, a)) << std::hex << c.flags << " " << c.registry_flags;
    }
    // A link that is not inline: its content decides, for the ring only.
    struct LinkCase {
        uint32_t content, registry_flags;
        int32_t ring;
    } links[] = {
        {0, 0, 1},
        {FI_CONTENT_1, 0, 1},
        {FI_CONTENT_1, REGISTRY_WIDE_RING_CONTROLS, 3},
        {FI_CONTENT_2, REGISTRY_WIDE_RING_FRAMES, 4},
        {FI_CONTENT_3, REGISTRY_WIDE_RING_PLUGINS, 2},
        {FI_CONTENT_3, REGISTRY_WIDE_RING_FRAMES, 1},
    };
    for (const LinkCase &c : links) {
        a->flags = base | FI_LINK | c.content;
        registry.flag_word = c.registry_flags;
        int32_t r[4], ring = -1;
        ASSERT_EQ(1u, PageView_NodeRect(pv, a, r, &ring, RECT_RING));
        EXPECT_EQ(c.ring, ring) << std::hex << c.content;
        EXPECT_EQ(a->rect[0] - c.ring, r[0]);
        EXPECT_EQ(a->rect[2] + 2 * c.ring, r[2]);
        ASSERT_EQ(1u, PageView_NodeRect(pv, a, r, &ring, RECT_BOX));
        EXPECT_EQ(0, ring);
        EXPECT_EQ(0, std::memcmp(a->rect, r, sizeof r));
    }
    // The frame's focus ring paints the ring rectangle with the ring's width.
    a->flags = base | FI_CONTROL;
    registry.flag_word = 0;
    Rect painted;
    int32_t thickness = 0;
    ASSERT_EQ(1, PaintStandIns.node_rect(run.view(), a, &painted, &thickness));
    EXPECT_EQ(3, thickness);
    EXPECT_EQ(a->rect[0] - 3, painted.x);
    EXPECT_EQ(a->rect[1] - 3, painted.y);
    EXPECT_EQ(a->rect[2] + 6, painted.width);
    EXPECT_EQ(a->rect[3] + 6, painted.height);
    // A record of another kind (as a widget's focus record is), aligned as
    // any record the paint is given.
    alignas(FocusItem) unsigned char not_an_item[sizeof(FocusItem)] = {};
    EXPECT_EQ(0, PaintStandIns.node_rect(run.view(), not_an_item, &painted, &thickness));
    // Removed and empty items have no rectangle.
    a->flags |= FI_EMPTY;
    int32_t r[4];
    EXPECT_EQ(0u, PageView_NodeRect(pv, a, r, nullptr, RECT_RING));
    EXPECT_EQ(0, PaintStandIns.node_rect(run.view(), a, &painted, &thickness));
}

TEST_F(FocusItemsTest, LinkStateBitsAndRepaints)
{
    Lay("<p><a id=a>a</a></p>");
    FocusItem *a = Item("a");
    ASSERT_NE(nullptr, a);
    PageView_UpdateFocusItems(pv);
    const uint32_t base = a->flags & ~(FI_PRESSABLE | FI_LINK_HOVERED | FI_LINK_ACTIVATED | FI_LINK_FOCUSED | FI_LINK_PRESSED);
    struct Case {
        uint32_t before;
        int32_t type;
        uint32_t after, repaint;
    } cases[] = {
        {0, EVENT_DOM_ACTIVATE, FI_LINK_ACTIVATED, 1},
        {0, EVENT_MOUSEDOWN, 0, 0},
        {FI_PRESSABLE, EVENT_MOUSEDOWN, FI_PRESSABLE | FI_LINK_PRESSED, 1},
        {FI_PRESSABLE | FI_LINK_PRESSED, EVENT_MOUSEUP, FI_PRESSABLE, 1},
        {0, EVENT_MOUSEUP, 0, 0},
        {0, EVENT_MOUSEOVER, FI_LINK_HOVERED, 1},
        {FI_LINK_HOVERED, EVENT_MOUSEOUT, 0, 1},
        {FI_PRESSABLE | FI_LINK_HOVERED, EVENT_MOUSEOUT, FI_PRESSABLE, 0},
        {FI_PRESSABLE | FI_LINK_HOVERED | FI_LINK_PRESSED, EVENT_MOUSEOUT, FI_PRESSABLE, 1},
        {0, EVENT_FOCUS, FI_LINK_FOCUSED, 1},
        {FI_LINK_FOCUSED | FI_LINK_ACTIVATED, EVENT_BLUR, 0, 1},
        {FI_LINK_HOVERED, EVENT_CLICK, FI_LINK_HOVERED, 0},
    };
    for (const Case &c : cases) {
        a->flags = base | c.before;
        uint32_t repaint = 9;
        int32_t index = -1;
        uint32_t changed = FocusItem_LinkStateIndex(pv, a, c.type, &repaint, &index);
        EXPECT_EQ(base | c.after, a->flags) << DomEventNameTable[c.type] << " from " << std::hex << c.before;
        EXPECT_EQ(c.repaint, repaint) << DomEventNameTable[c.type] << " from " << std::hex << c.before;
        EXPECT_EQ(c.before != c.after, changed != 0) << DomEventNameTable[c.type];
    }
    // The state index: focused 32 + activated 16 + hovered 8 + the link kind.
    struct IndexCase {
        uint32_t flags;
        int32_t index;
    } indexes[] = {
        {FI_LINK, STATE_STYLE_LINK},
        {FI_LINK_2, STATE_STYLE_VISITED},
        {FI_LINK | FI_LINK_2, STATE_STYLE_LINK},
        {FI_LINK_FOCUSED | FI_LINK_HOVERED, STATE_STYLE_FOCUSED | STATE_STYLE_HOVERED},
        {FI_LINK_ACTIVATED | FI_LINK_2, STATE_STYLE_ACTIVE | STATE_STYLE_VISITED},
        {FI_LINK_PRESSED, 0},
    };
    for (const IndexCase &c : indexes)
        EXPECT_EQ(c.index, FocusItem_StateIndex(c.flags)) << std::hex << c.flags;
    // Focus and blur want a repaint only with a ring rectangle.
    a->flags = base | FI_EMPTY;
    uint32_t repaint = 9;
    int32_t index;
    (void)FocusItem_LinkStateIndex(pv, a, EVENT_FOCUS, &repaint, &index);
    EXPECT_EQ(0u, repaint);
}

TEST_F(FocusItemsTest, SequenceNumbersAroundNodes)
{
    Lay("<p id=p>text<a id=a>a</a>tail</p>");
    DocumentTree *doc = Doc();
    void *p = ById("p"), *a = ById("a");
    void *text = Node_FirstChild(doc, p);
    void *tail = Node_LastChild(doc, p);
    int32_t sp = FocusItem_SequenceNumber(p), sa = FocusItem_SequenceNumber(a);
    ASSERT_TRUE(sp >= 0 && sa > sp);
    EXPECT_EQ(FOCUS_NONE_REMEMBERED, FocusItem_SequenceNumber(text));
    int32_t before, after;
    Focus_TabIndexOfNode(pv, a, &before, &after);
    EXPECT_EQ(sa, before);
    EXPECT_EQ(sa, after);
    Focus_TabIndexOfNode(pv, text, &before, &after);
    EXPECT_EQ(sp, before);
    EXPECT_EQ(sa, after);
    Focus_TabIndexOfNode(pv, tail, &before, &after);
    EXPECT_GE(before, sa);   // the link's, or an element inside it
    EXPECT_EQ(FOCUS_NONE_REMEMBERED, after);
    // The frame's tab index of an item: unambiguous for an element.
    FocusItem *item = Item("a");
    int32_t index = -1;
    EXPECT_EQ(1, FocusOps_TabIndex(run.view(), item, &index));
    EXPECT_EQ(sa, index);
}

TEST_F(FocusItemsTest, HitTestFindsTheDeepestBox)
{
    Lay("<body style='margin:0'><div style='height:50px'></div>"
        "<div id=box style='margin-left:30px;width:100px;height:40px'><a id=a>link</a></div>"
        "<div id=under style='height:30px'><div style='visibility:hidden;height:30px'>hidden</div></div></body>");
    FocusItem *a = Item("a");
    ASSERT_NE(nullptr, a);
    PageView_UpdateFocusItems(pv);
    int32_t r[4];
    // On the link's text: its run (view coordinates), where the link's
    // geometry says it is.
    LayoutNode *hit = Layout_FocusRect(run.view(), 35, a->rect[1] + 2, r);
    ASSERT_NE(nullptr, hit);
    EXPECT_EQ(BOX_KIND_TEXT_RUN, Box_Kind(hit));
    EXPECT_EQ(0, std::memcmp(a->rect, r, sizeof r));
    // In the box beside the text: the box.
    hit = Layout_FocusRect(run.view(), 120, 85, r);
    ASSERT_NE(nullptr, hit);
    EXPECT_EQ(BOX_KIND_ELEMENT, Box_Kind(hit));
    EXPECT_EQ(Box_NodeOf(RecordOf("box")->record.box), hit);
    EXPECT_EQ(30, r[0]);
    EXPECT_EQ(100, r[2]);
    // Scrolled: view coordinates move with the scroll.
    run.vp.scroll_y = 20;
    hit = Layout_FocusRect(run.view(), 35, a->rect[1] + 2 - 20, r);
    ASSERT_NE(nullptr, hit);
    EXPECT_EQ(BOX_KIND_TEXT_RUN, Box_Kind(hit));
    EXPECT_EQ(a->rect[1] - 20, r[1]);
    run.vp.scroll_y = 0;
    // On a hidden box and its text: what lies below it is hit.
    hit = Layout_FocusRect(run.view(), 5, 95, r);
    ASSERT_NE(nullptr, hit);
    EXPECT_EQ(Box_NodeOf(RecordOf("under")->record.box), hit);
    // Below everything: the root element's box, never null.
    hit = Layout_FocusRect(run.view(), 399, 299, r);
    ASSERT_NE(nullptr, hit);
    EXPECT_EQ(BOX_KIND_ELEMENT, Box_Kind(hit));
}

TEST_F(FocusItemsTest, RestoreAndFirstVisibleItem)
{
    Lay("<body style='margin:0'><p style='margin:0'><a id=a>a</a></p>"
        "<div style='height:600px'></div><p style='margin:0'><a id=b>b</a></p></body>");
    FocusItem *a = Item("a"), *b = Item("b");
    ASSERT_TRUE(a && b);
    PageView_UpdateFocusItems(pv);
    // The first item of the main order in the viewport.
    EXPECT_EQ(a, Focus_FirstVisibleItem(pv));
    run.vp.scroll_y = 400;
    run.vp.content_height = 1000;
    EXPECT_EQ(b, Focus_FirstVisibleItem(pv));
    // A focused item that left the view is given up (kept as the previous one).
    Frame()->focus_element = a;
    EXPECT_EQ(1u, PageView_RestoreFocus(pv));
    EXPECT_EQ(nullptr, Frame()->focus_element);
    EXPECT_EQ(a, Frame()->previous_focus_element);
    EXPECT_EQ(1, FocusOps_RestoreFocus(run.view()));   // nothing focused: nothing to give up
    Frame()->focus_element = b;
    EXPECT_EQ(0u, PageView_RestoreFocus(pv));
    EXPECT_EQ(b, Frame()->focus_element);
    // The tab-index start: the smallest positive tab index among visible styles.
    b->tab_index = 2;
    a->tab_index = 5;
    uint32_t visible = 9;
    EXPECT_EQ(b, FocusItem_FirstByTabIndex(pv, &visible, nullptr));
    EXPECT_EQ(1u, visible);
    // First-item mode: a frame without a focus takes the first visible item.
    Frame()->focus_element = Frame()->previous_focus_element = nullptr;
    Frame()->state_flags |= FRAME_FIRST_ITEM_MODE;
    PageView_ChooseInitialFocus(pv, FOCUS_NONE_REMEMBERED);
    EXPECT_EQ(b, Frame()->focus_element);
    Frame()->state_flags &= ~FRAME_FIRST_ITEM_MODE;
}

TEST_F(FocusItemsTest, KeyNavigationThroughTheFrameClass)
{
    // The core's focus list search over the frame class's services: the
    // next and previous items of the main order; a hidden one is reached
    // from a neighbour but reported not visible, and never starts a search.
    Lay("<body style='margin:0'><p style='margin:0'><a id=a>a</a></p><p style='margin:0'><a id=b "
        "style='visibility:hidden'>b</a></p><p style='margin:0'><a id=c>c</a></p></body>");
    FocusItem *a = Item("a"), *b = Item("b"), *c = Item("c");
    ASSERT_TRUE(a && b && c);
    LayoutView *lv = run.view();
    lv->ops = &LayoutFrameOps;
    PageView_UpdateFocusItems(pv);
    ASSERT_EQ(3, FocusOps_Count(lv));
    int32_t visible = 0;
    ViewRect r;
    EXPECT_EQ(a, FocusList_FindAdjacent(lv, nullptr, FOCUS_NEXT, 0, 0, &visible, &r));
    EXPECT_EQ(1, visible);
    EXPECT_EQ(a->rect[1], r.y);
    EXPECT_EQ(b, FocusList_FindAdjacent(lv, a, FOCUS_NEXT, 0, 0, &visible, &r));
    EXPECT_EQ(0, visible);
    EXPECT_EQ(c, FocusList_FindAdjacent(lv, b, FOCUS_NEXT, 0, 0, &visible, &r));
    EXPECT_EQ(1, visible);
    EXPECT_EQ(b, FocusList_FindAdjacent(lv, c, FOCUS_PREVIOUS, 0, 0, &visible, &r));
    EXPECT_EQ(c, FocusList_FindAdjacent(lv, nullptr, FOCUS_PREVIOUS, 0, 0, &visible, &r));
    EXPECT_EQ(nullptr, FocusList_FindAdjacent(lv, c, FOCUS_NEXT, 0, 0, &visible, &r));
    EXPECT_EQ(FOCUS_ITEM_DOCUMENT, FocusOps_ItemKind(lv, a));
    EXPECT_EQ(1, FocusOps_IsActivatable(lv, c));
    c->flags |= FI_NO_LISTENERS;
    EXPECT_EQ(0, FocusOps_IsActivatable(lv, c));
    lv->ops = nullptr;
}

// The declared style of an element in a state, built by the test's viewer.
TestViewer *g_viewer = nullptr;
int ViewerStateStyle(LayoutView *view, void *element, uint32_t state, StylePropertyList **out)
{
    (void)view;
    *out = nullptr;
    return TestViewer_Declare(g_viewer, element, state, out, nullptr);
}

uint32_t DeclaredColour(RecordNode *record, LayoutView *view)
{
    StylePropertyList *list = record->record.style.declared;
    if (!list)
        return 0;
    for (StyleEntry *e = StyleList_First(list); e->id != STYLE_ID_END; e = StyleEntry_Next(e))
        if (e->id == STYLE_ID_COLOR)
            return e->color;
    (void)view;
    return 0;
}

TEST_F(FocusItemsTest, StateStylesFollowTheLinkState)
{
    Lay("<style>a:hover{color:#ff0000} a:focus{color:#00ff00}</style><p><a id=a>link</a></p>");
    FocusItem *a = Item("a", FI_FOCUSABLE);
    ASSERT_NE(nullptr, a);
    PageView_UpdateFocusItems(pv);
    g_viewer = &run.viewer;
    InteractionLater.state_style = ViewerStateStyle;
    PageEvent event = {};
    struct Case {
        int32_t type;
        uint32_t colour;
    } cases[] = {
        {EVENT_MOUSEOVER, 0xff0000},
        {EVENT_FOCUS, 0x00ff00},
        {EVENT_BLUR, 0xff0000},
        {EVENT_MOUSEOUT, 0},
    };
    RecordNode *record = RecordOf("a");
    for (const Case &c : cases) {
        event.type = &PageEventTypeTable[c.type];
        FocusItem_DeliverStateStyle(pv, a, nullptr, &event);
        EXPECT_EQ(c.colour, DeclaredColour(record, run.view()) & 0xffffff) << DomEventNameTable[c.type];
    }
}

// A page view set up alone, unloaded in each mode with items whose records
// hold atoms: the test host's heap check finds anything left behind.
class FocusUnloadTest : public StandalonePageViewTest {};

TEST_F(FocusUnloadTest, UnloadLetsGoOfWhatTheItemsHold)
{
    for (int mode : {VIEW_UNLOAD_ALL, VIEW_UNLOAD_KEEP, VIEW_UNLOAD_CONTENTS}) {
        ASSERT_EQ(1, PageView_Init(&view_, 0));
        FocusItem *image = FocusItem_Create(&view_, nullptr, nullptr, FI_MAP_IMAGE);
        FocusItem *link = FocusItem_Create(&view_, nullptr, nullptr, FI_FOCUSABLE | FI_LINK);
        ASSERT_TRUE(image && link);
        EXPECT_EQ(image, FocusItems_First(&view_));
        EXPECT_EQ(link, FocusItems_Next(&view_, image));
        ASSERT_NE(nullptr, NodeData_SetMapName(&view_, image, "nav", 3));
        Atom href = Atom_Intern("next.html", 9, 0), target = Atom_Intern("_blank", 6, 0);
        ASSERT_NE(nullptr, NodeData_SetKind0(&view_, link, href, target));
        Atom_AddRef(href, -1);
        Atom_AddRef(target, -1);
        PageView_Unload(&view_, mode);
    }
}

}  // namespace
