// element_geometry_test.cpp: the rectangles of elements and boxes, the
// content rectangle and the visible test on real pages loaded through a
// real window and frame and laid out by the real layout. The pages use
// blocks of fixed sizes so that every rectangle is known in pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>
#include <string>

#include "engine/core/document_frame.h"
#include "engine/core/viewport.h"
#include "engine/layout/element_geometry.h"
#include "engine/layout/image_use.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/layout_geometry.h"
#include "engine/paint/hit_test.h"
#include "engine/markup/page_document.h"
#include "engine/core/page_modules.h"
#include "support/command_output.h"
#include "support/image_maps.h"
#include "support/interaction_stand_ins.h"
#include "support/net_host.h"
#include "support/page_render.h"
#include "support/file_page_test.h"
#include "support/test_paths.h"
#include "support/chromium_shots.h"

namespace {

struct Rect4 {
    int32_t x, y, w, h;
    bool operator==(const Rect4 &o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

std::ostream &operator<<(std::ostream &os, const Rect4 &r)
{
    return os << "{" << r.x << "," << r.y << "," << r.w << "," << r.h << "}";
}

Rect4 of(const int32_t r[4]) { return {r[0], r[1], r[2], r[3]}; }

const char kPage[] =
    "<html><body style='margin:0'>"
    "<div id=plain style='width:100px;height:50px;margin-left:10px'></div>"
    "<div id=clip style='width:80px;height:20px;overflow:hidden'>"
    "<div id=tall style='width:200px;height:100px'></div></div>"
    "<div id=spill style='width:80px;height:20px'><div style='width:200px;height:100px'></div></div>"
    "<div id=rel style='position:relative;left:7px;top:5px;width:30px;height:10px'></div>"
    "<div id=bordered style='width:60px;height:40px;border:5px solid black'></div>"
    "<div id=none style='display:none'>hidden</div>"
    "<div id=far style='margin-top:1500px;width:20px;height:20px'></div>"
    "</body></html>";

// The lines of the page Chromium dumps after the fixture's script ran
// (`budget_ms` of virtual time after its load, 0 for none), from the one
// Chromium of the program for these switches.
std::vector<std::string> ChromiumLines(const std::string &url, int budget_ms = 0,
                                       const std::string &switches = std::string())
{
    std::string why;
    std::vector<std::string> lines = ChromiumDomLines(url, budget_ms, switches, &why);
    EXPECT_FALSE(lines.empty()) << "Chromium dumped nothing of " << url << ": " << why;
    return lines;
}

// The "@R id x y width height" lines that a fixture's script writes into
// the page Chromium dumps: getBoundingClientRect() plus the scroll position.
std::vector<std::pair<std::string, Rect4>> ChromiumRects(const std::vector<std::string> &lines)
{
    std::vector<std::pair<std::string, Rect4>> out;
    for (const std::string &line : lines) {
        size_t at = line.find("@R ");
        if (at == std::string::npos)
            continue;
        std::istringstream in(line.substr(at + 3));
        std::string id;
        Rect4 r;
        if (in >> id >> r.x >> r.y >> r.w >> r.h)
            out.emplace_back(id, r);
    }
    return out;
}

// Pages load on a 240 by 320 view.
class ElementGeometryTest : public FilePageTest {
protected:
    void Load(const char *page) { LoadFile("element_geometry.html", page); }

    LayoutView *View() { return &frame->viewport.layout; }
    RecordNode *Record(const std::string &id)
    {
        void *element = InteractionStandIns_ElementById(&frame->documents.current->tree, id);
        return element ? (RecordNode *)((ElementNode *)element)->layout : nullptr;
    }
    // Layout_ElementRect from the record itself; fails the test when it
    // does not answer 1.
    Rect4 ElementRect(const std::string &id)
    {
        RecordNode *record = Record(id);
        EXPECT_NE(nullptr, record) << id;
        int32_t r[4] = {-1, -1, -1, -1};
        int32_t ax = 0, ay = 0;
        int fixed = -1;
        if (record)
            EXPECT_EQ(1, Layout_ElementRect(View(), record, r, &ax, &ay, &fixed, 1)) << id;
        EXPECT_EQ(0, fixed) << id;
        return of(r);
    }
    // Each of Chromium's rectangles against the element's here (or the
    // departure given for it); the number compared.
    int CompareRects(const std::vector<std::pair<std::string, Rect4>> &chromium,
                     const std::map<std::string, Rect4> &departures)
    {
        int compared = 0;
        for (const auto &[id, rect] : chromium) {
            auto departure = departures.find(id);
            EXPECT_EQ(departure != departures.end() ? departure->second : rect, ElementRect(id)) << id;
            compared++;
        }
        return compared;
    }
};

// The element rectangle of blocks: their own boxes, the descendants that
// overflow a block that does not clip, never those of a block that clips,
// a relatively positioned block at its offset place, and an element
// without boxes an empty rectangle.
TEST_F(ElementGeometryTest, ElementRectangles)
{
    Load(kPage);
    struct Case {
        const char *id;
        Rect4 rect;
    } cases[] = {
        {"plain", {10, 0, 100, 50}},
        {"clip", {0, 50, 80, 20}},
        {"tall", {0, 50, 200, 100}},
        {"spill", {0, 70, 200, 100}},
        {"rel", {7, 95, 30, 10}},
        {"bordered", {0, 100, 70, 50}},
        {"none", {0, 0, 0, 0}},
        {"far", {0, 1650, 20, 20}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.rect, ElementRect(c.id)) << c.id;
}

// The anchor point: the left of the first box and the bottom of a block.
TEST_F(ElementGeometryTest, AnchorOfABlock)
{
    Load(kPage);
    int32_t r[4], ax = 0, ay = 0;
    int fixed = -1;
    ASSERT_EQ(1, Layout_ElementRect(View(), Record("plain"), r, &ax, &ay, &fixed, 1));
    EXPECT_EQ(10, ax);
    EXPECT_EQ(50, ay);
    ASSERT_EQ(1, Layout_ElementRect(View(), Record("none"), r, &ax, &ay, &fixed, 1));
    EXPECT_EQ(BOXRECT_NO_ANCHOR_X, ax);
    EXPECT_EQ(BOXRECT_NO_ANCHOR_Y, ay);
}

// A box whose line is not placed yet ends the query: no rectangle and
// the anchors of none.
TEST_F(ElementGeometryTest, NotLaidOutGivesNoRectangle)
{
    Load("<html><body style='margin:0'><p id=p><img id=i width=20 height=10></p></body></html>");
    RecordNode *record = Record("i");
    ASSERT_NE(nullptr, record);
    LayoutView *view = View();
    LayoutNode *item = Box_OfRecord(view, &record->node);
    ASSERT_NE(nullptr, item);
    if (Box_Kind(item) == BOX_KIND_INLINE)
        item = ((LayoutInlineBox *)item)->item;
    ASSERT_NE(nullptr, item);
    int32_t r[4], ax = 0, ay = 0;
    int fixed = 0;
    ASSERT_EQ(1, Layout_ElementRect(view, record, r, &ax, &ay, &fixed, 1));
    EXPECT_EQ(20, r[2]);
    EXPECT_EQ(10, r[3]);
    EXPECT_EQ(1, Layout_BoxRect(view, item, r));
    // Unplace the image's line position as a pending layout leaves it.
    InlineItem_SetY(item, BOX_NOT_PLACED);
    EXPECT_EQ(0, Layout_ElementRect(view, record, r, &ax, &ay, &fixed, 1));
    EXPECT_EQ((Rect4{0, 0, 0, 0}), of(r));
    EXPECT_EQ(BOXRECT_NO_ANCHOR_X, ax);
    EXPECT_EQ(BOXRECT_NO_ANCHOR_Y, ay);
    EXPECT_EQ(0, Layout_BoxRect(view, item, r));
}

// One box's rectangle agrees with its element's; a record's content
// rectangle loses the borders and then the inset, never past the middle.
TEST_F(ElementGeometryTest, BoxAndContentRectangles)
{
    Load(kPage);
    int32_t r[4];
    ASSERT_EQ(1, Layout_BoxRect(View(), Box_OfRecord(View(), &Record("plain")->node), r));
    EXPECT_EQ((Rect4{10, 0, 100, 50}), of(r));
    EXPECT_EQ(0, Layout_BoxRect(View(), nullptr, r));
    struct Case {
        int32_t inset;
        Rect4 rect;
    } cases[] = {
        {0, {5, 105, 60, 40}},
        {4, {9, 109, 52, 32}},
        {25, {30, 125, 10, 0}},
        {-3, {5, 105, 60, 40}},
    };
    for (const Case &c : cases) {
        int32_t box[4] = {0, 100, 70, 50};
        Layout_ContentRect(View(), Record("bordered"), c.inset, box);
        EXPECT_EQ(c.rect, of(box)) << c.inset;
    }
}

// Visibility after a scroll: the view is 240 by 320 at the top.
TEST_F(ElementGeometryTest, RectVisibleAfterScroll)
{
    Load(kPage);
    struct Case {
        Rect4 rect;
        int32_t dx, dy;
        int visible;
    } cases[] = {
        {{10, 0, 100, 50}, 0, 0, 1},
        {{0, 1650, 20, 20}, 0, 0, 0},
        {{0, 1650, 20, 20}, 0, 1500, 1},
        {{10, 0, 100, 50}, 0, 1500, 0},
        {{0, 319, 10, 10}, 0, 0, 1},
        {{0, 320, 10, 10}, 0, 0, 0},
        {{0, 0, 0, 10}, 0, 0, 0},
    };
    for (const Case &c : cases) {
        int32_t r[4] = {c.rect.x, c.rect.y, c.rect.w, c.rect.h};
        EXPECT_EQ(c.visible, LayoutView_RectVisible(View(), r, c.dx, c.dy)) << c.rect << " " << c.dy;
    }
}

// Images and inline elements inside a relatively positioned inline
// element sit at its offsets: the same structure without the offsets is
// the oracle, one paragraph higher. An inline element broken over lines
// covers its lines.
TEST_F(ElementGeometryTest, InlineRectanglesFollowRelativeOffsets)
{
    Load("<html><body style='margin:0'>"
         "<p id=p1 style='margin:0'><span id=s1><img id=i1 width=20 height=10> ab</span></p>"
         "<p id=p2 style='margin:0'><span id=s2 style='position:relative;left:5px;top:3px'>"
         "<img id=i2 width=20 height=10> ab</span></p>"
         "<div id=box style='width:100px'><span id=wrap>aaaa bbbb cccc dddd eeee ffff gggg</span></div>"
         "</body></html>");
    Rect4 p1 = ElementRect("p1");
    ASSERT_GT(p1.h, 0);
    for (auto ids : {std::make_pair("i1", "i2"), std::make_pair("s1", "s2")}) {
        Rect4 plain = ElementRect(ids.first), moved = ElementRect(ids.second);
        ASSERT_GT(plain.w, 0) << ids.first;
        EXPECT_EQ((Rect4{plain.x + 5, plain.y + p1.h + 3, plain.w, plain.h}), moved) << ids.second;
    }
    EXPECT_EQ(20, ElementRect("i1").w);
    EXPECT_EQ(10, ElementRect("i1").h);
    Rect4 box = ElementRect("box"), wrap = ElementRect("wrap");
    EXPECT_EQ(box.y, wrap.y);
    EXPECT_EQ(box.y + box.h, wrap.y + wrap.h);
    EXPECT_GT(wrap.h, ElementRect("s1").h);
    EXPECT_LE(wrap.w, 100);
    EXPECT_GT(wrap.w, 50);
}

// A visible item (a control, image, plug-in or child frame) meets the
// rectangles that overlap its own; a hidden one meets none, not even its
// own; a box of another kind meets nothing.
TEST_F(ElementGeometryTest, ItemMeetsOnlyWhenVisible)
{
    Load("<html><body style='margin:0'>"
         "<p style='margin:0'><img id=shown width=20 height=10></p>"
         "<p style='margin:0'><img id=hidden width=20 height=10 style='visibility:hidden'></p>"
         "<p id=block style='margin:0;width:20px;height:10px'></p>"
         "</body></html>");
    auto item = [&](const char *id) -> LayoutNode * {
        RecordNode *record = Record(id);
        LayoutNode *box = record ? Box_OfRecord(View(), &record->node) : nullptr;
        if (box && Box_Kind(box) == BOX_KIND_INLINE)
            box = ((LayoutInlineBox *)box)->item;
        return box;
    };
    LayoutNode *shown = item("shown"), *hidden = item("hidden");
    ASSERT_NE(nullptr, shown);
    ASSERT_NE(nullptr, hidden);
    ASSERT_EQ(BOX_KIND_REPLACED, Box_Kind(shown));
    LayoutNode *block = item("block");
    ASSERT_NE(nullptr, block);
    int32_t own[4], other[4];
    ASSERT_EQ(1, Layout_BoxRect(View(), shown, own));
    ASSERT_EQ(1, Layout_BoxRect(View(), hidden, other));
    struct Case {
        LayoutNode *item;
        Rect4 rect;
        int meets;
    } cases[] = {
        {shown, of(own), 1},
        {shown, {own[0] + own[2] - 1, own[1] + own[3] - 1, 5, 5}, 1},
        {shown, {own[0] + own[2], own[1], 5, 5}, 0},
        {shown, {0, 2000, 10, 10}, 0},
        {shown, {own[0], own[1], 0, 0}, 0},
        {hidden, of(other), 0},
        {hidden, {0, 0, 1000, 1000}, 0},
        {block, {0, 0, 1000, 1000}, 0},
    };
    for (const Case &c : cases) {
        int32_t r[4] = {c.rect.x, c.rect.y, c.rect.w, c.rect.h};
        EXPECT_EQ(c.meets, Layout_ControlIntersects(View(), c.item, r)) << c.rect;
    }
}

// An image use gives the rectangle of the image that shows it, less its
// borders when shrunk; a focus item gives nothing, nor a plug-in entry.
TEST_F(ElementGeometryTest, ImageListEntries)
{
    Load("<html><body style='margin:0'>"
         "<p style='margin:0'><img id=img width=30 height=20 style='border:2px solid black'></p>"
         "<p style='margin:0'><a id=link href='#x'>link</a></p>"
         "</body></html>");
    RecordNode *record = Record("img");
    ASSERT_NE(nullptr, record);
    LayoutNode *box = Box_OfRecord(View(), &record->node);
    if (box && Box_Kind(box) == BOX_KIND_INLINE)
        box = ((LayoutInlineBox *)box)->item;
    ASSERT_NE(nullptr, box);
    ImageBoxContent *content = ImageBox_Content(box);
    ASSERT_NE(nullptr, content);
    ASSERT_NE(nullptr, content->use);
    Rect4 image = ElementRect("img");
    ASSERT_EQ(34, image.w);
    int32_t r[4], ring = -1;
    ASSERT_EQ(1, ImageListEntry_BoxRect(View(), IMAGE_LIST_USE, content->use, r, &ring, 0));
    EXPECT_EQ(image, of(r));
    EXPECT_EQ(0, ring);
    ASSERT_EQ(1, ImageListEntry_BoxRect(View(), IMAGE_LIST_USE, content->use, r, &ring, 1));
    EXPECT_EQ((Rect4{image.x + 2, image.y + 2, 30, 20}), of(r));
    // The record's own rectangle is the image's border box.
    Layout_RecordBoxRect(View(), record, record->record.code, r);
    EXPECT_EQ(image, of(r));

    FocusItem *item = FocusItem_Find(&frame->page_view, Record("link"));
    if (!item)
        item = FocusItem_Ensure(View(), Record("link"), 0);
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(0, ImageListEntry_BoxRect(View(), IMAGE_LIST_FOCUS_ITEM, item, r, &ring, 0));
    EXPECT_EQ((Rect4{0, 0, 0, 0}), of(r));
    EXPECT_EQ(0, ImageListEntry_BoxRect(View(), IMAGE_LIST_PLUGIN, content->use, r, &ring, 0));
}

// The subtree rectangle: the root's is the visible rectangle; a block's
// is its box with its overflow, in view coordinates (moved by the scroll
// position).
TEST_F(ElementGeometryTest, SubtreeRectangles)
{
    Load(kPage);
    int32_t r[4];
    RecordNode *root = Layout_Tree(View())->root_record;
    ASSERT_NE(nullptr, root);
    ASSERT_EQ(RECORD_CODE_ROOT, root->record.code);
    Layout_SubtreeRect(View(), root, r);
    EXPECT_EQ((Rect4{0, 0, 240, 320}), of(r));
    Layout_SubtreeRect(View(), Record("plain"), r);
    EXPECT_EQ((Rect4{10, 0, 100, 50}), of(r));
    Layout_SubtreeRect(View(), Record("spill"), r);
    EXPECT_EQ((Rect4{0, 70, 200, 100}), of(r));
    Viewport *vp = View()->viewport;
    ASSERT_NE(nullptr, vp);
    Viewport_ClampScroll(vp, 0, 100);
    ASSERT_EQ(100, vp->scroll_y);
    Layout_SubtreeRect(View(), Record("spill"), r);
    EXPECT_EQ((Rect4{0, -30, 200, 100}), of(r));
    Layout_SubtreeRect(View(), root, r);
    EXPECT_EQ((Rect4{0, 0, 240, 320}), of(r));
}

// The block rectangle of a subtree: blocks with their overflow (the
// content of a block is not walked), in document coordinates.
TEST_F(ElementGeometryTest, SubtreeBlockRectangles)
{
    Load(kPage);
    Viewport_ClampScroll(View()->viewport, 0, 100);
    struct Case {
        const char *id;
        Rect4 rect;
    } cases[] = {
        {"plain", {10, 0, 100, 50}},
        {"spill", {0, 70, 200, 100}},
        {"rel", {7, 95, 30, 10}},
        {"none", {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        int32_t r[4];
        Layout_SubtreeBlockRect(View(), Record(c.id), r);
        EXPECT_EQ(c.rect, of(r)) << c.id;
    }
}

// The layer a record's element owns: a relatively positioned block its
// entry, a relatively positioned inline element its kind-6 entry, static
// elements none.
TEST_F(ElementGeometryTest, RecordLayers)
{
    Load("<html><body style='margin:0'>"
         "<div id=plain style='height:10px'></div>"
         "<div id=rel style='position:relative;top:2px;height:10px'></div>"
         "<p><span id=s1>a</span> <span id=s2 style='position:relative;left:3px'>b</span></p>"
         "</body></html>");
    struct Case {
        const char *id;
        uint32_t kind;   // UINT32_MAX: none
    } cases[] = {
        {"plain", UINT32_MAX},
        {"rel", BOX_KIND_BLOCK_ENTRY},
        {"s1", UINT32_MAX},
        {"s2", BOX_KIND_INLINE_ENTRY},
    };
    for (const Case &c : cases) {
        RecordNode *record = Record(c.id);
        ASSERT_NE(nullptr, record) << c.id;
        int own = -1;
        LayoutLayer *layer = Layout_RecordLayer(View(), record, record->record.code, &own);
        EXPECT_EQ(c.kind, layer ? Box_Kind(layer) : UINT32_MAX) << c.id;
        EXPECT_EQ(0, own) << c.id;
    }
}

// A style change's damage is the subtree rectangle in document
// coordinates, wherever the view is scrolled.
TEST_F(ElementGeometryTest, StyleChangeDamage)
{
    Load(kPage);
    ViewRect r = {-1, -1, -1, -1};
    for (int32_t scroll : {0, 100}) {
        Viewport_ClampScroll(View()->viewport, 0, scroll);
        ASSERT_EQ(scroll, View()->viewport->scroll_y);
        ASSERT_EQ(1, BoxTreeStandIns.subtree_rect(View(), Record("spill"), &r));
        EXPECT_EQ((Rect4{0, 70, 200, 100}), (Rect4{r.x, r.y, r.width, r.height})) << scroll;
        ASSERT_EQ(1, BoxTreeStandIns.subtree_rect(View(), Layout_Tree(View())->root_record, &r));
        EXPECT_EQ((Rect4{0, scroll, 240, 320}), (Rect4{r.x, r.y, r.width, r.height})) << scroll;
    }
    EXPECT_EQ(0, BoxTreeStandIns.subtree_rect(View(), Record("none"), &r));
}

// A record's own rectangle: a relatively positioned inline element's is
// what is painted inside it (the taller image included), at its offsets,
// not the whole line; a static inline element's is its lines; a cell's and
// a caption's take in their outlines.
TEST_F(ElementGeometryTest, RecordRectangles)
{
    Load("<html><body style='margin:0'>"
         "<p style='margin:0'>x <span id=rel style='position:relative;left:5px;top:3px'>ab"
         "<img id=img width=20 height=30>cd</span> y</p>"
         "<p style='margin:0'>x <span id=plain>ab<img width=20 height=30>cd</span> y</p>"
         "<table id=t style='border-spacing:0;margin-top:20px;margin-left:20px'>"
         "<caption id=cap style='outline:2px solid red;outline-offset:1px'><div style='height:10px'></div></caption>"
         "<tr><td id=c1 style='padding:0;outline:3px solid blue;outline-offset:2px'>"
         "<div style='width:50px;height:20px'></div></td>"
         "<td id=c2 style='padding:0'><div style='width:30px;height:20px'></div></td></tr></table>"
         "</body></html>");
    auto record_rect = [&](const char *id) {
        RecordNode *record = Record(id);
        int32_t r[4] = {-1, -1, -1, -1};
        if (record)
            Layout_RecordBoxRect(View(), record, record->record.code, r);
        return of(r);
    };
    // The relative element's painted rectangle is its element rectangle
    // (the image is as tall as the line); the static one spans its line.
    Rect4 rel = ElementRect("rel"), plain = ElementRect("plain");
    ASSERT_GT(rel.w, 40);
    ASSERT_LT(rel.w, 240);
    EXPECT_EQ(ElementRect("img").y, rel.y);
    // The caption box is 80 by 10 at the table's corner, the first cell 50
    // by 20 below it; their outlines reach 3 and 5 pixels out.
    Rect4 cap = ElementRect("cap"), c1 = ElementRect("c1"), c2 = ElementRect("c2");
    ASSERT_EQ((Rect4{20, 86, 80, 10}), cap);
    ASSERT_EQ((Rect4{20, 96, 50, 20}), c1);
    struct Case {
        const char *id;
        Rect4 rect;
    } cases[] = {
        {"rel", rel},
        {"plain", {0, plain.y, 240, plain.h}},
        {"cap", {17, 83, 86, 16}},
        {"c1", {15, 91, 60, 30}},
        {"c2", c2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.rect, record_rect(c.id)) << c.id;
}

// A block with overflow: scroll scrolled by (30, 50): its position is
// kept within how far its content reaches beyond its padding box, and
// element rectangles, what painting draws and what the hit test answers
// all move its content by minus that position. Over a grid of points in
// the block, the painted colour, the block the hit test answers and the
// element rectangle that holds the point name the same element.
TEST_F(ElementGeometryTest, ScrolledBlockContentMovesTogether)
{
    Load("<html><body style='margin:0;background:#ffffff'>"
         "<div id=sc style='overflow:scroll;width:120px;height:100px;border:5px solid #808080;background:#00ffff'>"
         "<div id=a style='height:60px;width:300px;background:#ff0000'></div>"
         "<div id=b style='height:80px;background:#00ff00'></div>"
         "<div id=c style='height:200px;width:50px;background:#0000ff'></div></div>"
         "</body></html>");
    auto *scroller = (LayoutElementBox *)Box_OfRecord(View(), &Record("sc")->node);
    ASSERT_NE(nullptr, scroller);
    ASSERT_EQ(BOX_KIND_ELEMENT, Box_Kind(scroller));
    ASSERT_TRUE(Element_Clips(scroller));
    const char *ids[] = {"a", "b", "c"};
    std::map<std::string, Rect4> still;
    for (const char *id : ids)
        still[id] = ElementRect(id);
    ASSERT_EQ((Rect4{5, 5, 300, 60}), still["a"]);
    ASSERT_EQ((Rect4{5, 145, 50, 200}), still["c"]);
    // The range: the content reaches 305 right and 345 down in a box of
    // 130 by 110 with 5-pixel borders.
    struct Set {
        int32_t x, y, want_x, want_y;
    } sets[] = {{1000, 1000, 180, 240}, {-5, -5, 0, 0}, {30, 50, 30, 50}};
    for (const Set &c : sets) {
        ASSERT_EQ(1, Box_SetScrollPosition(View(), scroller, c.x, c.y));
        int32_t x = -1, y = -1;
        Box_ScrollPosition(scroller, &x, &y);
        EXPECT_EQ(c.want_x, x) << c.x;
        EXPECT_EQ(c.want_y, y) << c.y;
    }
    for (const char *id : ids)
        EXPECT_EQ((Rect4{still[id].x - 30, still[id].y - 50, still[id].w, still[id].h}), ElementRect(id)) << id;
    EXPECT_EQ((Rect4{0, 0, 130, 110}), ElementRect("sc")) << "the block itself does not move";

    const std::vector<uint32_t> pixels = PageRender_Paint(&render, 0, nullptr);
    ASSERT_EQ((size_t)240 * 320, pixels.size());
    const std::map<uint32_t, std::string> owner = {
        {0xff0000, "a"}, {0x00ff00, "b"}, {0x0000ff, "c"}, {0x00ffff, "sc"}, {0x808080, "sc"}};
    std::map<std::string, int> seen;
    int32_t rect[4];
    for (int32_t y = 1; y < 110; y += 3)
        for (int32_t x = 1; x < 130; x += 3) {
            auto it = owner.find(pixels[(size_t)y * 240 + x] & 0xffffff);
            ASSERT_NE(owner.end(), it) << "at " << x << "," << y;
            const std::string &id = it->second;
            seen[id]++;
            LayoutNode *hit = Paint_FocusRect(View(), x, y, rect);
            std::string hit_id = "?";
            // The scrolling element owns its outer block (border and
            // background) and the inner block that holds its content.
            for (const char *e : {"a", "b", "c", "sc"})
                if (hit == Box_OfRecord(View(), &Record(e)->node) || hit == Box_NodeOf(Record(e)->record.box))
                    hit_id = e;
            EXPECT_EQ(id, hit_id) << "at " << x << "," << y << " kind " << (hit ? (int)Box_Kind(hit) : -1);
            // The element whose rectangle holds the point inside the
            // block's padding box is the one painted there.
            std::string held = "sc";
            for (const char *e : ids) {
                Rect4 r = ElementRect(e);
                if (x >= 5 && y >= 5 && x < 125 && y < 105 && x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h)
                    held = e;
            }
            EXPECT_EQ(id, held) << "at " << x << "," << y;
        }
    for (const std::string id : {"a", "b", "c", "sc"})
        EXPECT_GT(seen[id], 0) << id;
}

// How far focus rings reach out of a subtree: the widest ring of its
// items (a link's default ring, a control's own), and for an image that
// uses a map how far its areas reach beyond the image plus the default
// ring; nothing for a subtree without items.
TEST_F(ElementGeometryTest, FocusRingOutset)
{
    Load("<html><body style='margin:0'>"
         "<div id=links><a id=a href='#x'>link</a> <input id=t type=text></div>"
         "<div id=mapped style='margin-left:20px'><img id=m width=40 height=20></div>"
         "<div id=inside><img id=n width=40 height=20></div>"
         "<div id=none>plain</div>"
         "</body></html>");
    PageView *pv = &frame->page_view;
    ASSERT_NE(nullptr, pv->registry);
    const int32_t widths[4] = {2, 3, 4, 5};   // default, plug-in, control, frame
    std::memcpy(pv->registry->focus_ring_widths, widths, sizeof widths);
    ASSERT_NE(nullptr, FocusItem_Ensure(View(), Record("a"), FI_FOCUSABLE | FI_LINK));
    ASSERT_NE(nullptr, FocusItem_Ensure(View(), Record("t"), FI_FOCUSABLE | FI_CONTROL));
    // Two map images, each with one area: the first image's area reaches
    // 15 pixels beyond its right edge, the second's stays inside. The
    // images' own items take the default ring, so their subtree
    // rectangles reach 2 pixels beyond the image.
    Atom href = Atom_Intern("x.html", 6, 0);
    const int32_t coords[] = {0, 0, 10, 10};
    std::vector<ImageMapArea> areas = {{AREA_SHAPE_RECT, 4, coords, 1, 0, nullptr, 0, 0}};
    ImageMapLink *map = ImageMaps_Add(pv, "nav", &areas);
    ASSERT_NE(nullptr, map);
    struct Image {
        const char *id;
        int32_t dx, dy, width, height;   // the area's rectangle from the image's corner
    } images[] = {{"m", 0, 0, 55, 10}, {"n", 5, 5, 20, 15}};
    for (const Image &i : images) {
        FocusItem *image = FocusItem_Ensure(View(), Record(i.id), FI_MAP_IMAGE);
        ASSERT_NE(nullptr, image);
        image->flags &= ~FI_FOCUSABLE;
        ASSERT_TRUE(NodeData_SetMapName(pv, image, "nav", 3));
        Rect4 r = ElementRect(i.id);
        ASSERT_EQ(40, r.w) << i.id;
        const int32_t image_rect[4] = {r.x, r.y, r.w, r.h};
        ASSERT_EQ(1u, FocusItem_BuildMapAreas(pv, image, image_rect)) << i.id;
        FocusItem *area = FocusItem_FirstArea(pv, image);
        ASSERT_NE(nullptr, area);
        const int32_t placed[4] = {r.x + i.dx, r.y + i.dy, i.width, i.height};
        std::memcpy(area->rect, placed, sizeof placed);
    }
    struct Case {
        const char *id;
        int32_t outset;
    } cases[] = {
        {"a", 2}, {"t", 4}, {"links", 4}, {"mapped", 15 - 2 + 2}, {"m", 15 - 2 + 2}, {"inside", 2}, {"none", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.outset, Layout_FocusRingOutset(View(), Record(c.id))) << c.id;
    EXPECT_EQ(0, Layout_FocusRingOutset(View(), nullptr));
    ImageMaps_Remove(pv, map);
    Atom_AddRef(href, -1);
}

// Headless Chromium as the oracle: getBoundingClientRect() plus the scroll
// position of blocks, nested blocks, a relatively positioned block, a
// clipping block, images in the flow, relatively and absolutely positioned
// images (by left and top, by right and bottom against a bordered
// containing block, with margins and borders, at their static position)
// and an absolutely positioned block, absolutely positioned images sized
// by their image once it has loaded, by style alone, with a border with and
// without size attributes, by percentages of their containing block (ia to
// ie), a block image with margin, border and padding (i9) whose margins
// collapse with the blocks around it (j, g).
// Departure: an element's rectangle unites the boxes of its descendants
// that overflow it (h holds the wider, taller k), where Chromium gives the
// element's own box.
TEST_F(ElementGeometryTest, ElementRectsAgreeWithChromium)
{
    std::string path = TestPaths_Data() + "/geometry/element_rects.html";
    if (CommandOutput("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed";
    std::vector<std::pair<std::string, Rect4>> chromium = ChromiumRects(ChromiumLines("file://" + path));
    ASSERT_NO_FATAL_FAILURE(LoadUrl(path));
    const std::map<std::string, Rect4> departures = {{"h", {0, 129, 90, 30}}};
    EXPECT_EQ(25, CompareRects(chromium, departures));
}

// Clearance past floats placed inside nested blocks, against headless
// Chromium: a float overhanging its parent cleared by the parent's next
// sibling, one two blocks deep, a clearing block inside another block (as
// its first child too), a clearing block inside a new formatting context
// beside the float, clear of the other side, floats grown to hold taller
// floats inside them (of declared and of shrink-to-fit width), parents
// with offsets, padding and a relative offset, floats among inline
// content, a float with clear, and floats and clear inside a table cell,
// a float, an inline-block and an absolutely positioned block.
// Departure: a block placed with clearance keeps its whole margin-top
// below the float (n2 5 lower).
TEST_F(ElementGeometryTest, ClearancePastNestedFloatsAgreesWithChromium)
{
    std::string path = TestPaths_Data() + "/geometry/nested_float_clearance.html";
    if (CommandOutput("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed";
    std::vector<std::pair<std::string, Rect4>> chromium = ChromiumRects(ChromiumLines("file://" + path));
    ASSERT_EQ(65u, chromium.size());
    ASSERT_NO_FATAL_FAILURE(LoadUrl(path));
    const std::map<std::string, Rect4> departures = {{"n2", {0, 1555, 200, 10}}};
    CompareRects(chromium, departures);
}

// Percentage heights against headless Chromium in a 600 by 400 view:
// a block of a share of the page when HTML and BODY fill the view, one
// inside a block of fixed height (the share of its content height), one
// inside a block of automatic height (automatic too), one with padding
// and borders, and percentage minimum and maximum heights.
TEST_F(ElementGeometryTest, PercentHeightsAgreeWithChromium)
{
    std::string path = TestPaths_Data() + "/geometry/percent_heights.html";
    if (CommandOutput("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed";
    // Chromium's window is 87 pixels taller than its page.
    std::vector<std::string> lines = ChromiumLines("file://" + path, 0, " --window-size=600,487");
    bool sized = false;
    for (const std::string &line : lines)
        sized = sized || line.find("@V 600 400") != std::string::npos;
    ASSERT_TRUE(sized) << "chromium's page is not 600 by 400";
    std::vector<std::pair<std::string, Rect4>> chromium = ChromiumRects(lines);
    ASSERT_EQ(9u, chromium.size());
    PageRenderOptions options;
    options.width = 600;
    options.height = 400;
    ASSERT_NO_FATAL_FAILURE(LoadUrl(path, options));
    for (const auto &[id, rect] : chromium)
        EXPECT_EQ(rect, ElementRect(id)) << id;
}

// Table column widths against headless Chromium: cells' rectangles in
// tables of a given width with a fixed-width cell (by style and by
// attribute) beside an automatic one, a percentage cell beside an
// automatic one, two automatic cells of different content, a table of
// automatic width, and a cell spanning two columns over a row of three.
// Departure: when no automatic column has content (ea, eb), the width left
// beyond the columns' maxima is shared in proportion to the maxima, so the
// fixed column takes all of it where Chromium gives it to the automatic
// column (100 and 60).
TEST_F(ElementGeometryTest, TableColumnsAgreeWithChromium)
{
    std::string path = TestPaths_Data() + "/geometry/table_columns.html";
    if (CommandOutput("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed";
    std::vector<std::pair<std::string, Rect4>> chromium = ChromiumRects(ChromiumLines("file://" + path));
    ASSERT_EQ(17u, chromium.size());
    ASSERT_NO_FATAL_FAILURE(LoadUrl(path));
    const std::map<std::string, Rect4> departures = {{"ea", {0, 35, 160, 5}}, {"eb", {0, 0, 0, 0}}};
    CompareRects(chromium, departures);
}

// Inline elements in the box font, one broken over two lines, one
// relatively positioned, against headless Chromium (the font comes from
// a server, as Chromium loads it only over http).
TEST_F(ElementGeometryTest, InlineRectsAgreeWithChromium)
{
    if (CommandOutput("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed";
    LoopbackServer server;
    ASSERT_TRUE(LoopbackServer_Start(&server, {"-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                                               TestPaths_Data()}));
    std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/geometry/inline_rects.html";
    std::vector<std::pair<std::string, Rect4>> chromium = ChromiumRects(ChromiumLines(url, 5000));
    PageRenderOptions options;
    options.width = 240;
    options.height = 320;
    bool loaded = PageRender_Load(&render, url, options);
    LoopbackServer_Stop(&server);
    ASSERT_TRUE(loaded) << render.error;
    frame = PageRender_Frame(&render);
    // Departure: p2 unites the relatively positioned s2, 3 pixels lower.
    const std::map<std::string, Rect4> departures = {{"p2", {10, 50, 150, 13}}};
    EXPECT_EQ(6, CompareRects(chromium, departures));
}

// Blocks that clip their content (one in the flow, which becomes a scroll
// box, and a float), scrolled by script in headless Chromium and by
// Box_SetScrollPosition here: the same positions give the same rectangles
// of their content, and positions far beyond the end are kept at the same
// largest positions (the content's padding counted after it).
TEST_F(ElementGeometryTest, ScrolledRectsAgreeWithChromium)
{
    std::string path = TestPaths_Data() + "/geometry/scrolled_rects.html";
    if (CommandOutput("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed";
    std::vector<std::string> lines = ChromiumLines("file://" + path);
    // "@S id x y": the position the script set; "@M id x y": the largest.
    using Positions = std::map<std::string, std::pair<int32_t, int32_t>>;
    auto positions = [&](const std::string &tag) {
        Positions out;
        for (const std::string &line : lines)
            if (size_t at = line.find(tag); at != std::string::npos) {
                std::istringstream in(line.substr(at + tag.size()));
                std::string id;
                int32_t x, y;
                if (in >> id >> x >> y)
                    out[id] = {x, y};
            }
        return out;
    };
    Positions set = positions("@S "), largest = positions("@M ");
    ASSERT_EQ(2u, set.size()) << "chromium did not scroll";
    std::vector<std::pair<std::string, Rect4>> chromium = ChromiumRects(lines);
    ASSERT_EQ(7u, chromium.size());
    ASSERT_NO_FATAL_FAILURE(LoadUrl(path));
    // The block that clips: a scroll box's outer block, a float's own box.
    auto clipping = [&](const std::string &id) {
        RecordNode *record = Record(id);
        LayoutNode *box = record ? Box_OfRecord(View(), &record->node) : nullptr;
        if (box && Box_Kind(box) != BOX_KIND_ELEMENT)
            box = Box_NodeOf(record->record.box);
        EXPECT_TRUE(box && Box_Kind(box) == BOX_KIND_ELEMENT && Element_Clips((LayoutElementBox *)box)) << id;
        return (LayoutElementBox *)box;
    };
    for (const auto &[id, at] : set)
        ASSERT_EQ(1, Box_SetScrollPosition(View(), clipping(id), at.first, at.second)) << id;
    for (const auto &[id, rect] : chromium)
        EXPECT_EQ(rect, ElementRect(id)) << id;
    for (const auto &[id, at] : largest) {
        LayoutElementBox *box = clipping(id);
        ASSERT_EQ(1, Box_SetScrollPosition(View(), box, 100000, 100000));
        int32_t x = -1, y = -1;
        Box_ScrollPosition(box, &x, &y);
        EXPECT_EQ(at, std::make_pair(x, y)) << id;
    }
}

}  // namespace
